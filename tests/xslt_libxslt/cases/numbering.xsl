<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<!-- xsl:number: the three levels with count and from patterns, and format pictures -->
<xsl:template match="/">
  <r>
    <xsl:apply-templates select="//title | //note"/>
    <xsl:apply-templates select="//comment()"/>
    <values>
      <xsl:for-each select="//chapter">
        <v><xsl:number value="position() * 1000 + 234" grouping-size="3" grouping-separator=","/></v>
      </xsl:for-each>
      <v><xsl:number value="2.5"/>|<xsl:number value="3.49"/>|<xsl:number value="number('x')"/></v>
      <v><xsl:number value="5" format="01"/>|<xsl:number value="7" format="001"/>|<xsl:number value="1234" format="01"/></v>
      <v><xsl:number value="28" format="A"/>|<xsl:number value="52" format="a"/>|<xsl:number value="703" format="A"/></v>
      <v><xsl:number value="1999" format="I"/>|<xsl:number value="3999" format="i"/>|<xsl:number value="44" format="i"/></v>
      <v><xsl:number value="1234567" grouping-size="3" grouping-separator="."/></v>
      <v><xsl:number value="12345" grouping-size="2" grouping-separator=" "/></v>
      <v><xsl:number value="7" format="(1)"/>|<xsl:number value="7" format="[a]"/>|<xsl:number value="7" format="#1#"/></v>
      <v><xsl:number value="3" format="&#x661;"/>|<xsl:number value="42" format="&#x966;&#x967;"/></v>
    </values>
  </r>
</xsl:template>
<xsl:template match="chapter/title">
  <t l="single"><xsl:number count="chapter"/></t>
  <t l="single-a"><xsl:number count="chapter" format="a"/></t>
</xsl:template>
<xsl:template match="section/title">
  <t l="multiple"><xsl:number level="multiple" count="chapter|section" format="1.1 "/></t>
  <t l="multiple-i"><xsl:number level="multiple" count="chapter|section" format="I-a"/></t>
  <t l="from"><xsl:number level="multiple" count="section" from="chapter" format="1.1"/></t>
  <t l="any"><xsl:number level="any" count="title"/></t>
  <t l="any-from"><xsl:number level="any" count="title" from="chapter"/></t>
  <t l="parent"><xsl:number count="section"/></t>
</xsl:template>
<xsl:template match="note">
  <n any="{count(preceding::note) + 1}"><xsl:number level="any"/>/<xsl:number/>/<xsl:number level="any" from="section"/></n>
</xsl:template>
<xsl:template match="comment()">
  <c><xsl:number count="comment()"/>/<xsl:number level="any" count="comment()"/></c>
</xsl:template>
</xsl:stylesheet>
