<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:date="http://exslt.org/dates-and-times" extension-element-prefixes="date">
<xsl:template match="/">
  <r a="{date:add('2024-01-31', 'P1M')}" b="{date:add('2024-05', 'P1M')}"
     c="{date:add('2023-12-31', 'P1D')}" d="{date:add('2024-01-15', 'P1Y2M3DT4H')}"
     e="{date:add('2024-03-01', '-P1D')}"/>
</xsl:template>
</xsl:stylesheet>
